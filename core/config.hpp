#pragma once

#include <string_view>

// The program's fixed identity; nothing here is read at run time.
namespace snip::config {

inline constexpr std::string_view kProductName = "Snipwright";
inline constexpr std::string_view kVersion = "1.1.0";
inline constexpr std::string_view kAboutVersion = "0.1.0";
inline constexpr std::string_view kAppId = "com.snipwright.desktop";
inline constexpr std::string_view kPackageName = "snipwright-desktop";
inline constexpr std::string_view kWindowTitle = "Snipwright - Desktop";

// The product web site, a build setting (SNIP_WEBSITE_HOST).
#ifndef SNIP_WEBSITE_HOST
#define SNIP_WEBSITE_HOST "snipwright.example"
#endif
inline constexpr std::string_view kWebsite = "https://" SNIP_WEBSITE_HOST;
} // namespace snip::config
