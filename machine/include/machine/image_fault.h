// A page of the memory image its file system has no room for. On a file system in memory the
// image's pages are taken as programs first touch them (elsewhere its room is reserved at
// boot), so a program that touches one after that file system has filled up gets SIGBUS. The
// machine library turns it into one line on standard error, "PROGRAM: no room for the memory
// image (1,441,792 bytes) in FOLDER: its file system is full", and kExitImageFull.
#pragma once

namespace machine {

inline constexpr int kExitImageFull = 74;  // EX_IOERR of sysexits.h

// For a program with a SIGBUS handler of its own, which calls it from there; async-signal-safe.
// It ends the program with status when the address is in an image, and returns when it is not.
// A handler that was there before the program's code ran (a sanitizer's) is no program's own:
// the library's comes first and hands it every fault outside an image.
void report_image_fault(const void* address, int status);

}  // namespace machine
