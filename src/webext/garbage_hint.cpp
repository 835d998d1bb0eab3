/*
 * Gives a page a function that may trigger a garbage collection. Each call of it runs ask, which
 * finds its GarbageHint through the function's private pointer, tests the time first and only then
 * reads the process's resident size, so calls in quick succession cost no file read.
 */
#include "webext/garbage_hint.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace vt::webext {

bool GarbageHint::due(std::chrono::steady_clock::time_point now) {
  if (now - last_look_ < kInterval) return false;
  last_look_ = now;
  return true;
}

// The first known size only sets low_, so it never asks. With sizes of 100, 97 and 101 MiB, low_
// falls to 97 and the third call finds 4 MiB of growth, returns true and restarts from 101. Taking
// the minimum first keeps the unsigned subtraction from wrapping.
bool GarbageHint::should_ask(std::size_t resident) {
  if (resident == 0) return false;
  low_ = std::min(low_, resident);
  if (resident - low_ < kGrowth) return false;
  low_ = resident;
  return true;
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size_pages = 0;
  std::size_t resident_pages = 0;
  if (!(statm >> size_pages >> resident_pages)) return 0;
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? resident_pages * static_cast<std::size_t>(page) : 0;
}

namespace {

// JSGarbageCollect reports the heap's garbage as abandoned, which brings the
// engine's next full collection forward (it runs later, off this call,
// concurrently where it can) rather than stopping the page here.
JSValueRef ask(JSContextRef context, JSObjectRef function, JSObjectRef, std::size_t,
               const JSValueRef[], JSValueRef*) {
  auto* hint = static_cast<GarbageHint*>(JSObjectGetPrivate(function));
  if (hint != nullptr && hint->due(std::chrono::steady_clock::now()) &&
      hint->should_ask(resident_bytes())) {
    JSGarbageCollect(context);
  }
  return JSValueMakeUndefined(context);
}

}  // namespace

void GarbageHint::install(JSContextRef context, JSObjectRef object, const char* name) {
  JSClassDefinition definition = kJSClassDefinitionEmpty;
  definition.className = "GarbageHint";
  definition.callAsFunction = ask;
  JSClassRef function_class = JSClassCreate(&definition);
  // The function carries this as a bare pointer, so the hint must stay at the same address.
  JSObjectRef function = JSObjectMake(context, function_class, this);
  JSClassRelease(function_class);
  JSStringRef property = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(context, object, property, function, kJSPropertyAttributeReadOnly, nullptr);
  JSStringRelease(property);
}

}  // namespace vt::webext
