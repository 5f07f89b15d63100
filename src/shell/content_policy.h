#pragma once

// The Content-Security-Policy both shells serve the page under. The page is ours and needs
// nothing from elsewhere: scripts and style sheets come from the page's own origin, images
// from it or inline data: addresses, and its only connections (the web mode's bridge) go back
// to that origin. No frames, no plug-in objects, no forms posted anywhere, and no <base> that
// would move relative addresses. Inline style attributes stay allowed: the page's components
// position and size elements through them.

#include <string>
#include <string_view>

namespace veltrano::shell {

// extra_script_source is one more source for script-src (the web mode's inline runtime, by
// its hash: "'sha256-...'"), or empty.
inline std::string ContentSecurityPolicy(std::string_view extra_script_source = {}) {
  std::string script_src = "'self'";
  if (!extra_script_source.empty()) script_src.append(" ").append(extra_script_source);
  return "default-src 'none'; script-src " + script_src +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; connect-src 'self'; "
         "frame-src 'none'; child-src 'none'; worker-src 'none'; object-src 'none'; base-uri 'none'; "
         "form-action 'none'; frame-ancestors 'none'";
}

}  // namespace veltrano::shell
