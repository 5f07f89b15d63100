# Writes a C++ source that carries every file of DIST (and the runtime script) in the
# executable's read-only data, by the assembler's .incbin: no conversion to text, so a
# large bundle costs nothing at build time. Each file ends with one zero byte that is
# not counted in its size, so text assets can also be read as C strings.
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(FILTER files EXCLUDE REGEX "^\\.veltrano-build-stamp$")
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "no page build found in ${DIST}")
endif()

set(body "// Generated at build time; do not edit.\n#include <cstddef>\n#include \"shell/embedded_assets.h\"\n\n")
set(table "")
set(index 0)
foreach(entry IN LISTS files ITEMS "@runtime")
  if(entry STREQUAL "@runtime")
    set(path ${RUNTIME})
    set(name "@runtime")
  else()
    set(path ${DIST}/${entry})
    set(name "/${entry}")
  endif()
  string(APPEND body
    "asm(\".section .rodata\\n.balign 16\\n.globl veltrano_asset_${index}\\nveltrano_asset_${index}:\\n.incbin \\\"${path}\\\"\\n.globl veltrano_asset_${index}_end\\nveltrano_asset_${index}_end:\\n.byte 0\\n.previous\\n\");\n"
    "extern \"C\" const char veltrano_asset_${index}[];\nextern \"C\" const char veltrano_asset_${index}_end[];\n")
  string(APPEND table "    {\"${name}\", veltrano_asset_${index}, static_cast<std::size_t>(veltrano_asset_${index}_end - veltrano_asset_${index})},\n")
  math(EXPR index "${index} + 1")
endforeach()

string(APPEND body "\nnamespace veltrano::shell {\n\nconst EmbeddedFile kEmbeddedFiles[] = {\n${table}};\nconst std::size_t kEmbeddedFileCount = ${index};\n\n}  // namespace veltrano::shell\n")
file(WRITE ${OUT} "${body}")
