// The control protocol's frame, written from its definition for tests, the
// fuzz targets and the benchmark (never taken from the code under test):
//   '#', payload length (LE16), 0, payload, CRC-16/XMODEM of all before (LE16)
// and a payload of one message: ID (LE16), body size (LE16), body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvtest {

// One received frame.
struct TFrame {
  int ID = -1;          // message ID; -1 when none (a time-out, or a payload shorter than its head)
  std::string Body;     // bytes after the payload head, as many as its Size says
  std::string Payload;  // the whole payload (head and body)
};

// CRC-16/XMODEM over ASize bytes, continuing AInit.
uint16_t Crc16(const void* AData, size_t ASize, uint16_t AInit = 0);
// Payload of a control message: ID and Size (little-endian), then the body.
std::string EncodePayload(unsigned AID, const std::string& ABody);
// Frame around a payload: '#', length, 0, payload, CRC (little-endian).
std::string EncodeFrame(const std::string& APayload);
// The frame of one message.
inline std::string EncodeMessage(unsigned AID, const std::string& ABody) {
  return EncodeFrame(EncodePayload(AID, ABody));
}

// Decodes the frame at the start of ABuffer; returns the bytes it used, 0 when
// the frame is not complete yet, -1 when the magic byte or the CRC is wrong.
long DecodeFrame(const std::string& ABuffer, TFrame* AFrame);

// What a byte stream holds: its complete payloads in order and, when the
// stream breaks the framing, the index of the byte at which that shows (the
// fourth head byte for a wrong magic, the last CRC byte for a wrong CRC).
struct TFrames {
  std::vector<std::string> Payloads;
  size_t ErrorAt = SIZE_MAX;  // SIZE_MAX: no error
  size_t Pending = 0;         // bytes of an unfinished frame at the end
};
TFrames DecodeFrames(const void* AData, size_t ASize);

}  // namespace orvtest
