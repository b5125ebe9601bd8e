// The error codes of the file API and of the installation engine, in the
// numbering of the classic Windows error codes; 0 is success. Every code the
// program produces is named here, and only here.
#pragma once

namespace error_codes {

constexpr unsigned kNotFound = 2;            // nothing there, or a file utility failed
constexpr unsigned kPathNotFound = 3;        // a directory cannot be created
constexpr unsigned kInvalidHandle = 6;       // the invalid handle, or a closed one
constexpr unsigned kDamagedKit = 13;         // unacceptable kit data
constexpr unsigned kNotSupported = 50;       // the file system or the system cannot do it
constexpr unsigned kFileExists = 80;         // something is at the path already
constexpr unsigned kInvalidParameter = 87;   // an invalid parameter, or any other system error
constexpr unsigned kDiskFull = 112;          // the temporary directory cannot hold the unpacked kit
constexpr unsigned kTempPathUnknown = 123;   // the temporary directory cannot be told
constexpr unsigned kTempFileNotMade = 1013;  // no temporary file could be created
constexpr unsigned kCancelled = 1223;        // the user cancelled the run

}  // namespace error_codes
