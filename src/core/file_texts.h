#pragma once
// The texts the file commands and the registry answer with, shown to the user
// unchanged. One place, so that every caller refuses in the same words.

#include <string_view>

namespace pellvane::core::texts {

inline constexpr std::string_view kNotGranted =
    "This file wasn't selected through Pellvane's picker or drag-and-drop.";
inline constexpr std::string_view kIsFolder = "This is a folder \u2014 expand it into its files first.";
inline constexpr std::string_view kNothingToShare = "Nothing to share \u2014 the folder has no files.";
inline constexpr std::string_view kTooManyFiles = "Too many files (more than 5000) \u2014 pick fewer.";
inline constexpr std::string_view kFolderTooBig = "This folder has more than 5000 files \u2014 pick a smaller one.";
inline constexpr std::string_view kFileTooLarge =
    "This file is too large to share (more than 400 MB) \u2014 pick a smaller one.";
inline constexpr std::string_view kNotEnoughMemory =
    "Not enough memory to read this file \u2014 close other programs or pick a smaller one.";
// Two native names that show as one text (bytes that are not UTF-8 all show
// as U+FFFD): the page could not tell them apart, so the later is refused.
inline constexpr std::string_view kNameClash =
    "Two different files have the same name as shown here \u2014 rename one of them and pick again.";
// A pipe, socket or device: reading it could wait forever or never end.
inline constexpr std::string_view kNotRegularFile =
    "This is not a regular file (a pipe, socket or device) \u2014 it can't be shared.";
// A listed file or one of the folders above it is no longer what the listing
// found (replaced by a link or another file, say).
inline constexpr std::string_view kChangedSinceListed =
    "This file was moved or replaced after it was listed \u2014 share it again.";

}  // namespace pellvane::core::texts
