#include "host/body_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testsupport/compressed.h"

namespace siltrow::host {
namespace {

struct Coded {
  const char* name;
  BodyCoding coding;
  std::string (*encode)(std::string_view);
};

const Coded kCodings[] = {
    {"gzip", BodyCoding::kGzip, &testing::Gzip},
    {"deflate (zlib)", BodyCoding::kDeflate, &testing::ZlibDeflate},
    {"deflate (raw)", BodyCoding::kDeflate, &testing::RawDeflate},
    {"br", BodyCoding::kBrotli, &testing::Brotli},
    {"zstd", BodyCoding::kZstd, &testing::Zstd},
};

// A body that compresses well but not to nothing: text with a counter in it.
std::string SampleText(std::size_t lines) {
  std::string text;
  for (std::size_t n = 0; n < lines; ++n) text += "<p>line " + std::to_string(n * 7919 % 100003) + " of the page</p>\n";
  return text;
}

struct Decoded {
  DecodeStatus status = DecodeStatus::kOk;
  bool ended = false;
  std::string bytes;
  std::size_t largestPiece = 0;
};

// Feeds `encoded` in pieces of `pieceSize` bytes.
Decoded DecodeInPieces(BodyCoding coding, std::string_view encoded, std::size_t pieceSize) {
  BodyDecoder decoder(coding);
  Decoded result;
  DecodedSink sink = [&](std::string_view piece) {
    result.bytes += piece;
    result.largestPiece = std::max(result.largestPiece, piece.size());
    return true;
  };
  for (std::size_t at = 0; at < encoded.size() && result.status == DecodeStatus::kOk; at += pieceSize) {
    result.status = decoder.Decode(encoded.substr(at, pieceSize), sink);
  }
  result.ended = decoder.Ended();
  return result;
}

TEST(BodyDecoder, EveryCodingDecodesInPiecesOfAnySize) {
  const std::string text = SampleText(20000);  // some 600 KB: many output pieces
  for (const Coded& c : kCodings) {
    const std::string encoded = c.encode(text);
    ASSERT_LT(encoded.size(), text.size() / 3) << c.name;
    for (std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, encoded.size()}) {
      if (pieceSize == 1 && encoded.size() > 50000) continue;
      Decoded decoded = DecodeInPieces(c.coding, encoded, pieceSize);
      EXPECT_EQ(decoded.status, DecodeStatus::kOk) << c.name << " " << pieceSize;
      EXPECT_TRUE(decoded.ended) << c.name << " " << pieceSize;
      EXPECT_TRUE(decoded.bytes == text) << c.name << " " << pieceSize;
      EXPECT_LE(decoded.largestPiece, kDecodedPieceSize) << c.name;
    }
  }
}

TEST(BodyDecoder, ACutStreamHasNotEndedAndACorruptOneFails) {
  const std::string text = SampleText(2000);
  for (const Coded& c : kCodings) {
    SCOPED_TRACE(c.name);
    const std::string encoded = c.encode(text);
    // Cut: whatever came decodes, but the stream has not ended.
    for (std::size_t keep : {encoded.size() / 2, encoded.size() - 1}) {
      Decoded cut = DecodeInPieces(c.coding, encoded.substr(0, keep), 1000);
      EXPECT_EQ(cut.status, DecodeStatus::kOk) << keep;
      EXPECT_FALSE(cut.ended) << keep;
      EXPECT_TRUE(text.starts_with(cut.bytes)) << keep;
    }
    // Corrupt: bytes that are no stream of the coding at all.
    Decoded garbage = DecodeInPieces(c.coding, "this is plain text and no compressed stream at all, " + text, 1000);
    EXPECT_FALSE(garbage.status == DecodeStatus::kOk && garbage.ended);
    // Bytes after the end of the stream that begin no further one.
    Decoded trailing = DecodeInPieces(c.coding, encoded + "trailing junk", 1000);
    EXPECT_EQ(trailing.status, DecodeStatus::kCorrupt);
    EXPECT_FALSE(trailing.ended);
  }
}

// A stream whose decoded size is a whole number of pieces ends with a full piece; the call
// after it has nothing to give but must not undo the end.
TEST(BodyDecoder, AStreamThatEndsWithAFullPieceHasEnded) {
  const std::string zeros(8 * kDecodedPieceSize, '\0');
  for (const Coded& c : kCodings) {
    Decoded decoded = DecodeInPieces(c.coding, c.encode(zeros), 1 << 20);
    EXPECT_EQ(decoded.status, DecodeStatus::kOk) << c.name;
    EXPECT_TRUE(decoded.ended) << c.name;
    EXPECT_EQ(decoded.bytes.size(), zeros.size()) << c.name;
  }
}

TEST(BodyDecoder, GzipMembersAndZstdFramesFollowEachOther) {
  Decoded gzip = DecodeInPieces(BodyCoding::kGzip, testing::Gzip("first ") + testing::Gzip("second"), 5);
  EXPECT_EQ(gzip.status, DecodeStatus::kOk);
  EXPECT_TRUE(gzip.ended);
  EXPECT_EQ(gzip.bytes, "first second");
  Decoded zstd = DecodeInPieces(BodyCoding::kZstd, testing::Zstd("first ") + testing::Zstd("second"), 5);
  EXPECT_EQ(zstd.status, DecodeStatus::kOk);
  EXPECT_TRUE(zstd.ended);
  EXPECT_EQ(zstd.bytes, "first second");
  // A second member begun but cut is a cut stream.
  std::string second = testing::Gzip("second");
  Decoded cut = DecodeInPieces(BodyCoding::kGzip, testing::Gzip("first ") + second.substr(0, 12), 5);
  EXPECT_EQ(cut.status, DecodeStatus::kOk);
  EXPECT_FALSE(cut.ended);
}

TEST(BodyDecoder, TheSinkStopsTheDecodingAndAnEmptyBodyHasEnded) {
  const std::string text(10 * kDecodedPieceSize, 'z');
  for (const Coded& c : kCodings) {
    BodyDecoder decoder(c.coding);
    std::size_t pieces = 0;
    DecodeStatus status = decoder.Decode(c.encode(text), [&](std::string_view) { return ++pieces < 2; });
    EXPECT_EQ(status, DecodeStatus::kStopped) << c.name;
    EXPECT_EQ(pieces, 2u) << c.name;
    EXPECT_EQ(decoder.Decode("more", [](std::string_view) { return true; }), DecodeStatus::kStopped) << c.name;
    EXPECT_FALSE(decoder.Ended()) << c.name;
    EXPECT_TRUE(BodyDecoder(c.coding).Ended()) << c.name;
  }
}

}  // namespace
}  // namespace siltrow::host
