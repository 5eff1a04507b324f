// DOS and BIOS routines of the routine library. Parameters by reference in the documented
// order; results go into integer parameters or the existing bytes of a text (whose length
// never changes). A caller that expects text back passes a text of the needed length.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

void EQUIP(int16_t& printers, int16_t& serials, int16_t& diskettes, int16_t& colour,
           int16_t& memkb);
void KBSHIFT(int16_t& flags);
void GETDRV(int16_t& drive);  // 0 = A:
// drive 0 = current, 1 = A:. A diskette drive without a diskette raises "Disk not ready"
// (trappable), leaving kind as it was.
void DRVTYPE(const int16_t& drive, int16_t& kind);
void SETDRV(const int16_t& drive);  // 0 = A:
// spec must end with a NUL byte; area is a 43-byte (or longer) find area. A drive the
// machine lacks gives 3 (path not found), as DOS's find first reports it. A search on a
// diskette drive without a diskette raises "Disk not ready" (trappable); attr_result is then
// the DOS error code. A spec without a NUL is taken whole; an area shorter than 43 bytes
// receives only the bytes it has room for (FNEXT then continues from what it kept).
void FFIRST(int16_t& attr_result, const std::string& spec, std::string& area);
void FNEXT(std::string& area, int16_t& result);
void TEXTMODE();
void FLIPSTR(std::string& s);
void UNPACKDT(const int16_t& date, const int16_t& time, int16_t& month, int16_t& day, int16_t& year,
              int16_t& hour, int16_t& minute);
// Bytes that would land past the end of out are dropped.
void FMTNUM(const std::string& num, std::string& out, const int16_t& dollar, const int16_t& percent,
            const int16_t& decimals);
void STUFFKEY(const std::string& keys);
// The mouse driver, int 33h: m1 the function in and AX out, m2 to m4 BX, CX, DX, as the
// driver's registers. Positions are in pixels of the current mode (text modes: 8 x 8 a cell,
// 640 x 200). Functions:
//  0 reset: m1 -1 (a driver is there; the machine always has one), m2 3 buttons. The pointer
//    is hidden in the middle of the screen and the counts cleared; the driver is this
//    program's until it ends or chains, when it is reset to hidden again.
//  1 show, 2 hide the pointer: a counter, shown at 0; a reset leaves it at -1, 1 raises it
//    to 0 at most, each 2 lowers it (so two hides take two shows).
//  3 m2 buttons (bit 0 left, 1 right, 2 middle) with the wheel steps since last asked in
//    the high byte (-128 to 127, positive toward the user), m3 x, m4 y.
//  5 press and 6 release information of button m2 (0 left, 1 right, 2 middle): m1 buttons,
//    m2 the count since last asked, m3 and m4 where it last happened. Function 5 with m2 -1:
//    m2 the wheel steps since last asked (16 bits), m3 and m4 where the wheel last turned.
//  11h wheel support: m1 574Dh, m2 0, m3 1 (one wheel).
// Any other function changes nothing.
void MOUSE(int16_t& m1, int16_t& m2, int16_t& m3, int16_t& m4);
void FIRSTNB(const std::string& s, int16_t& pos);
void LASTNB(const std::string& s, int16_t& pos);

// Not called by the launcher. The virtual PC has no sector-addressable disks: the sector
// routines report the BIOS status "drive not ready" (AAh in the high byte) on every drive.
void SECREAD(const int16_t& count, std::string& buffer, const int16_t& track, const int16_t& head,
             int16_t& drive);
void SECWRITE(const int16_t& count, const std::string& buffer, const int16_t& track,
              const int16_t& head, int16_t& drive);
void SECVRFY(const int16_t& count, const std::string& buffer, const int16_t& track,
             const int16_t& head, int16_t& drive);
void DSKRESET();  // nothing to reset
// Counts 32 KB clusters of 64 sectors of 512 bytes, at most 32,767 of them (1 GB), so a
// caller reading the 16-bit counts as signed never sees a negative one. A diskette drive
// without a diskette raises "Disk not ready".
void DSKFREE(const int16_t& drive, int16_t& free_clusters, int16_t& total_clusters,
             int16_t& bytes_per_sector, int16_t& sectors_per_cluster);
void GETDIR(std::string& path);  // a path longer than the text is cut to fit
void FILLSTR(std::string& s, const int16_t& value);
void SETFTIME(const std::string& file, const int16_t& month, const int16_t& day,
              const int16_t& year, const int16_t& hour, const int16_t& minute);

}  // namespace pc
