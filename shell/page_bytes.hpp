#pragma once

// What the shell and its web-process extension agree on: the shell hands
// the page a preview part as a memfd in a user message, and the extension
// reads it into an ArrayBuffer for the page. A fetch of the same bytes
// from the media server reaches the page at some tens of megabytes a
// second, which made a seek's part half a second on its own.
namespace snip::shell::page_bytes {

// Parameters "(t)": the page's number for the request; one descriptor.
constexpr const char *kMessage = "preview-part";
// The page's global that says the extension is there.
constexpr const char *kPresent = "__snipwrightPageBytes";
// The page's object and function the bytes go to: bytes(id, buffer, error).
constexpr const char *kReceiver = "__snipwright";
constexpr const char *kReceive = "bytes";
// Only the built-in page is handed bytes.
constexpr const char *kPageUriPrefix = "app://localhost/";
// More than any part; a larger descriptor is refused.
constexpr unsigned long long kMaxBytes = 1ULL << 30;

} // namespace snip::shell::page_bytes
