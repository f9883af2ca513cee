// The desktop application's names and version: the settings store, the local
// data folder and the log's first line are all named after them.
#pragma once

inline constexpr char kAppName[] = "orvistudio RAW Converter";
inline constexpr char kAppOrganisation[] = "orvistudio";
inline constexpr char kAppVersion[] = "0.7.0";

// The maker's line of the About box.
inline constexpr char kMakerName[] = "orvistudio";
inline constexpr char kMakerWebsite[] = "https://orvistudio.com/";
inline constexpr char kMakerContact[] = "support@orvistudio.com";
