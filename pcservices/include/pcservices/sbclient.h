// The screen-buffer client: the presence test and one routine per service request.
// Every routine first tests for the service (vector 62h and the 22 bytes before its entry
// point, read from the machine's memory, nothing cached); when it is absent the routine
// does nothing and leaves its parameters alone. Cells are 0-based cell indexes (row*80+col).
#pragma once

#include <cstdint>
#include <string>

namespace pc {

inline constexpr char kSignature[] = "QXL Screen Buffer V3.0";  // 22 characters

void BUFCHK(int16_t& present);
void SBSIZE(int16_t& size);
void SBTEXT(const int16_t& cell, const std::string& text, const int16_t& attr);
void SBSHOW(const int16_t& cell, const int16_t& width, const int16_t& height);
void SBSWAP(const int16_t& cell, const int16_t& width, const int16_t& height);
void SBBACK();
void SBGRAB(const int16_t& cell, const int16_t& width, const int16_t& height);
void SBSTORE(const int16_t& record, const std::string& data);
void SBLOAD(const int16_t& record, std::string& data);
void SCROLLUP(const int16_t& top_left, const int16_t& bottom_right, const int16_t& lines,
              const int16_t& attr);
void SCROLLDN(const int16_t& top_left, const int16_t& bottom_right, const int16_t& lines,
              const int16_t& attr);

}  // namespace pc
