#pragma once
// What the program and its web extension agree on.
#include <string_view>

namespace vt::webext {

// The extension's request for the engine's published state; the reply
// carries one read-only file descriptor.
inline constexpr const char* kMemoryMessage = "vantorin-engine-state";
// A call from the page: the bridge's JSON text as a string. The reply is
// kCallReply with the reply text, or kCallError with the error text.
inline constexpr const char* kCallMessage = "vantorin-call";
inline constexpr const char* kCallReply = "vantorin-reply";
inline constexpr const char* kCallError = "vantorin-error";
// A script the program runs in the page's main frame (its events); the reply
// carries nothing.
inline constexpr const char* kScriptMessage = "vantorin-script";
// The global through which the extension hands its functions to the bridge
// script, which takes them out of the page's reach at once.
inline constexpr const char* kPageGlobal = "__vantorinFast";
// Only the application's own pages get the functions.
inline constexpr std::string_view kAppPagePrefix = "app://localhost/";
// The file name of the extension inside its folder.
inline constexpr const char* kFileName = "vantorin-webext.so";

}  // namespace vt::webext
