/*
 * Copies the fixed character arrays uname fills into strings that outlive the call.
 */
#include "platform/system_info.hpp"

#include <sys/utsname.h>

namespace skymeter::platform {

SystemIdentity system_identity() {
  utsname names = {};
  if (uname(&names) != 0) return {};
  return {names.sysname, names.release, names.version, names.machine};
}

}  // namespace skymeter::platform
