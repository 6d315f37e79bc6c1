/*
 * Cuts a thread name to 15 bytes, because pthread_setname_np refuses longer ones on Linux.
 */
#include "platform/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace skymeter::platform {

void name_current_thread(std::string_view name) {
  std::string kept(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), kept.c_str());
}

}  // namespace skymeter::platform
