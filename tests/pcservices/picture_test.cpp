// The picture stream codec and the CGA and EGA picture routines.
#include <string>
#include <vector>

#include "fixture.h"
#include "machine/memory.h"
#include "machine/video.h"
#include "pcservices/video.h"
#include "testsupport/samples.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace picture = pc::picture;

// The picture routines take their stream as a string, while encode gives bytes. The copy goes by
// length, so 00h bytes in a stream survive it.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(PictureStream, DecodesItems) {
  struct Case {
    const char* name;
    Bytes stream, bytes;
  };
  // 10h opens a three-byte item whose count follows low byte first. In the "count high byte" case
  // 00h 01h is 256 repeats, which with the literal 55h makes 257 bytes.
  const Case cases[] = {
      {"a run of the previous byte", {0x41, 0x10, 0x02, 0x00}, {0x41, 0x41, 0x41}},
      {"a run at the start repeats 00h", {0x10, 0x03, 0x00}, {0, 0, 0}},
      {"count 0 is the byte 10h", {0x10, 0x00, 0x00}, {0x10}},
      {"10h becomes the previous byte", {0x10, 0x00, 0x00, 0x10, 0x01, 0x00}, {0x10, 0x10}},
      {"a run keeps the previous byte", {0x07, 0x10, 0x01, 0x00, 0x10, 0x01, 0x00}, {7, 7, 7}},
      {"count high byte", {0x55, 0x10, 0x00, 0x01}, Bytes(257, 0x55)},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at the opposite of the expected answer, so decode has to set it.
    bool complete = false;
    EXPECT_EQ(picture::decode(c.stream, 100000, &complete), c.bytes);
    EXPECT_TRUE(complete);
  }
}

TEST(PictureStream, EncodesAsTheStreamDefines) {
  struct Case {
    Bytes bytes, stream;
  };
  // A single repeat already becomes a run item, though it takes three bytes where a literal takes
  // one. Three bytes of 10h need two items: count 0 writes the first and makes it the previous
  // byte, then a run of 2 adds the others.
  const Case cases[] = {
      {{0x41, 0x41, 0x10}, {0x41, 0x10, 0x01, 0x00, 0x10, 0x00, 0x00}},
      {{0, 0, 5}, {0x10, 0x02, 0x00, 0x05}},  // leading 00h: a run of the initial byte
      {{0x10, 0x10, 0x10}, {0x10, 0x00, 0x00, 0x10, 0x02, 0x00}},
      {{1, 2, 2}, {1, 2, 0x10, 0x01, 0x00}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(picture::encode(c.bytes), c.stream);
    EXPECT_EQ(picture::encoded_size(c.bytes), c.stream.size());
  }
}

TEST(PictureStream, RoundTripsRandomAndRunHeavyData) {
  for (const Bytes& in : testsupport::run_length_samples(1234)) {
    const Bytes stream = picture::encode(in);
    EXPECT_EQ(stream.size(), picture::encoded_size(in));
    bool complete = false;
    // The limit is exactly the length of the data: output that just reaches it still counts as
    // complete.
    EXPECT_EQ(picture::decode(stream, in.size(), &complete), in);
    EXPECT_TRUE(complete);
  }
}

// An item cut after its 10h or after one count byte adds nothing to the output, and complete comes
// back false.
TEST(PictureStream, TruncatedStreamsDecodeAsFarAsTheyGo) {
  struct Case {
    Bytes stream, bytes;
  };
  const Case cases[] = {
      {{0x41, 0x10}, {0x41}},
      {{0x41, 0x10, 0x02}, {0x41}},
      {{0x41, 0x42, 0x10, 0x02}, {0x41, 0x42}},
  };
  for (const Case& c : cases) {
    bool complete = true;
    EXPECT_EQ(picture::decode(c.stream, 1000, &complete), c.bytes);
    EXPECT_FALSE(complete);
  }
}

TEST(PictureStream, OutputPastTheLimitIsDropped) {
  // The literal and its run of FFFFh would make 65,536 bytes; the limit keeps the first 100.
  EXPECT_EQ(picture::decode(Bytes{0x33, 0x10, 0xFF, 0xFF}, 100), Bytes(100, 0x33));
  EXPECT_EQ(picture::decode(Bytes{1, 2, 3, 0x10, 0x00, 0x00}, 2), (Bytes{1, 2}));
  EXPECT_TRUE(picture::decode(Bytes{1, 2}, 0).empty());
}

using Pictures = pcstest::OnMachine;

TEST_F(Pictures, CgapicLoadsSavesAndSizes) {
  boot(pcstest::with_adapter(machine::Adapter::cga));
  Bytes screen(16384);
  // Bands of 700 bytes hold 00h, 55h and AAh in turn, which gives the encoder long runs.
  for (size_t i = 0; i < screen.size(); ++i) screen[i] = static_cast<uint8_t>(i / 700 % 3 * 0x55);
  // A data byte equal to the escape, set inside the first band, has to come back as a count 0
  // item.
  screen[9] = 0x10;
  std::string pic = text(picture::encode(screen));

  pc::CGAPIC(pic, 0);
  std::vector<uint8_t> got(16384);
  m().memory().read(0xB800, 0, got);
  EXPECT_EQ(got, screen);

  int16_t size = 0;
  pc::CGASIZE(size);
  EXPECT_EQ(static_cast<size_t>(size), pic.size());
  // Four bytes more than the stream needs, to show that a save leaves the rest of a longer text
  // alone.
  std::string saved(pic.size() + 4, '#');
  pc::CGAPIC(saved, 1);
  EXPECT_EQ(saved.substr(0, pic.size()), pic);
  EXPECT_EQ(saved.substr(pic.size()), "####");
}

TEST_F(Pictures, CgapicComplementsWhenTheHighByteIsSet) {
  boot(pcstest::with_adapter(machine::Adapter::cga));
  // The escape is found in the stream as it stands, then every byte goes in complemented.
  std::string pic = text({0x0F, 0x10, 0x02, 0x00, 0x10, 0x00, 0x00});
  // The low byte is still 0, a load. The stream decodes to 0Fh three times and 10h, and the
  // complement gives F0h three times and EFh. Complementing before decoding would turn the 10h
  // bytes into EFh and lose the items.
  pc::CGAPIC(pic, 0x100);
  std::vector<uint8_t> got(4);
  m().memory().read(0xB800, 0, got);
  EXPECT_EQ(got, (Bytes{0xF0, 0xF0, 0xF0, 0xEF}));
}

TEST_F(Pictures, CgapicNeverWritesPastGraphicsMemory) {
  boot(pcstest::with_adapter(machine::Adapter::cga));
  // A marker on the first byte after the 16,384 of graphics memory; the stream below decodes to
  // 65,536 bytes and would run over it.
  m().memory().poke(0xB800, 16384, 0x5C);
  std::string pic = text({0x77, 0x10, 0xFF, 0xFF});
  pc::CGAPIC(pic, 0);
  EXPECT_EQ(m().memory().peek(0xB800, 16383), 0x77);
  EXPECT_EQ(m().memory().peek(0xB800, 16384), 0x5C);
}

TEST_F(Pictures, PicturesAtTheirEdges) {
  boot(pcstest::with_adapter(machine::Adapter::ega));
  // A stream cut inside its last item loads what came before it.
  const uint8_t third = m().memory().peek(0xB800, 2);
  std::string cut = text({0x21, 0x22, 0x10, 0x05});
  pc::CGAPIC(cut, 0);
  std::vector<uint8_t> got(3);
  m().memory().read(0xB800, 0, got);
  EXPECT_EQ(got, (Bytes{0x21, 0x22, third}));
  // One EGA plane takes 28,000 bytes; the rest of the run is not written.
  std::string run = text({0x66, 0x10, 0xFF, 0xFF});
  pc::EGAPIC(run, 0, 0);
  EXPECT_EQ(m().video().plane(0)[27999], 0x66);
  EXPECT_EQ(m().video().plane(0)[28000], 0x00);
  // A save into a short text fills it and no more.
  std::string small(3, '#');
  pc::EGAPIC(small, 0, 1);
  // The whole stream would be 66h and a run of 27,999, or 6D5Fh: 66h 10h 5Fh 6Dh. Three bytes end
  // in the middle of the count.
  EXPECT_EQ(small, text({0x66, 0x10, 0x5F}));
}

TEST_F(Pictures, EgapicLoadsOnePlaneAndSavesFromThePlaneSelected) {
  boot(pcstest::with_adapter(machine::Adapter::ega));
  Bytes plane(28000);
  // Forty bytes of FFh and then forty counting ones in each 80 mix runs with literals, among them
  // some 10h.
  for (size_t i = 0; i < plane.size(); ++i)
    plane[i] = static_cast<uint8_t>((i % 80) < 40 ? 0xFF : i);
  std::string pic = text(picture::encode(plane));

  pc::EGAPIC(pic, 2, 0);
  // Sequencer register 2 is the map mask, one bit for each plane that writes reach.
  EXPECT_EQ(m().video().sequencer(2), 1 << 2);  // left so afterwards
  auto p2 = m().video().plane(2);
  EXPECT_TRUE(std::equal(plane.begin(), plane.end(), p2.begin()));
  EXPECT_EQ(m().video().plane(1)[100], 0);
  EXPECT_EQ(m().video().plane(3)[100], 0);

  int16_t size = 0;
  pc::EGASIZE(2, size);
  EXPECT_EQ(static_cast<size_t>(size), pic.size());
  // Register 4 selects the plane that reads come from.
  EXPECT_EQ(m().video().graphics_controller(4), 2);
  std::string saved(pic.size(), '\0');
  pc::EGAPIC(saved, 2, 1);
  EXPECT_EQ(saved, pic);
  pc::EGASIZE(1, size);
  // Plane 1 was not loaded and holds 28,000 bytes of 00h, which encode as one run of the initial
  // byte.
  EXPECT_EQ(static_cast<size_t>(size), picture::encoded_size(Bytes(28000, 0)));
}

TEST_F(Pictures, EgapicComplementedPlanesGiveTheInverseAttribute) {
  boot(pcstest::with_adapter(machine::Adapter::ega));
  std::string pic = text({0x80});  // leftmost pixel of the plane set
  for (int16_t p = 0; p < 4; ++p) pc::EGAPIC(pic, p, 0x100);
  // Bit 7 is the leftmost pixel. It ends up clear in all four planes, attribute 0, and the other
  // seven pixels are set in all four, attribute 15.
  for (int p = 0; p < 4; ++p) EXPECT_EQ(m().video().plane(p)[0], 0x7F);
}

}  // namespace
