# Precompiled headers: the standard library, fmt and nlohmann/json reach nearly every unit
# through base/result.h and base/json.h, and GoogleTest every test; parsing them once per
# target instead of once per file is most of a cold build's saving. System headers only, so
# the precompiled header is the same in every checkout and ccache can share it.
#
# ccache caches units built with a precompiled header only with these sloppiness settings
# (scripts/build.sh sets them); without them every such unit is a miss, never a wrong hit.

set(VELTRANO_PCH_HEADERS
  <algorithm> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional> <string>
  <string_view> <thread> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)

# veltrano_precompile(TARGET [HEADERS...]): the common headers and any given ones.
function(veltrano_precompile target)
  if(VELTRANO_PCH)
    target_precompile_headers(${target} PRIVATE ${VELTRANO_PCH_HEADERS} ${ARGN})
  endif()
endfunction()
