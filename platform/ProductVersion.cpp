#include "platform/ProductVersion.h"

#include "platform/isapi.h"

#ifndef KOBSRV_PROJECT_VERSION
#error "KOBSRV_PROJECT_VERSION is the project's version, given by the build"
#endif

const char* ProjectVersion() { return KOBSRV_PROJECT_VERSION; }

std::string VersionLine(const std::string& program) {
  // The tools and the module come from one build, so they share its version.
  return program + " " + ProjectVersion() + " (KOBSrv.dll " + ProjectVersion() + ", extension interface " +
         std::to_string(HSE_VERSION_MAJOR) + "." + std::to_string(HSE_VERSION_MINOR) + ")";
}
