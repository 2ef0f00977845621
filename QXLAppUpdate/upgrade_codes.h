// The updater's own codes in "onDownloadError" events, beside the download library's (1 to 11, and HTTP
// statuses of 400 and above). Negative, so they never meet the library's.
#pragma once

enum UpgradeErrorCode : int {
    // The downloaded file's SHA-256 differs from "PackageSha256"; the file is removed.
    UPGRADE_ERR_DIGEST_MISMATCH = -11,
    // The library reported a complete file whose last fraction was below 0.999 (silent mode).
    UPGRADE_ERR_INCOMPLETE = -12,
    // A launch parameter that would make the updater write or remove outside the download directory
    // ("TargetVersion" that is not a plain name), or a malformed "PackageSha256"; nothing is touched.
    UPGRADE_ERR_REFUSED_PARAMETER = -13,
};
