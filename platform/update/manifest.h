// The release manifest the updater reads ("latest.json") and the version order it offers by.
//
//   {"version": "0.3.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "...", "signature": "<base64 of the .minisig file>"}},
//    "url": "...", "signature": "..."}        (top-level url/signature: used when no platform entry)
//
// A platform key names the system and processor, optionally followed by the installer kind:
// "linux-x86_64-tar.gz" (the kind this updater installs) is taken before "linux-x86_64"; keys of
// other kinds ("linux-x86_64-deb") or other platforms are not ours. A manifest with no package
// for this platform offers nothing: the release exists, but not for this program.
//
// Versions are "major.minor.patch" with an optional leading "v", an optional "-prerelease"
// (which sorts below the release) and an ignored "+build".  [any]
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tavrilen::platform {

inline constexpr std::string_view kUpdatePlatformKey = "linux-x86_64";
/** The installer kind of this updater's packages: a gzip-compressed tar of the program folder.  */
inline constexpr std::string_view kUpdateInstallerKind = "tar.gz";

struct Version {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // dot-separated prerelease identifiers; empty for a release
};

/** Reads a version text; an error for anything else.  [any] */
[[nodiscard]] Result<Version> parse_version(std::string_view text);

/** <0, 0, >0 as a is older than, equal to or newer than b (prerelease rules of semantic
    versioning).  [any] */
[[nodiscard]] int compare_versions(const Version& a, const Version& b);

struct ReleasePackage {
    std::string url;
    std::string signature;  // base64 of the signature file
};

struct ReleaseManifest {
    std::string version;
    std::optional<std::string> notes;
    /** None when the manifest has no package for the platform.  */
    std::optional<ReleasePackage> package;
};

/** Reads a manifest for `platform_key` (with its entry for kUpdateInstallerKind first); errors
    name what is missing or malformed.  [any] */
[[nodiscard]] Result<ReleaseManifest> parse_release_manifest(std::string_view text,
                                                             std::string_view platform_key = kUpdatePlatformKey);

}  // namespace tavrilen::platform
