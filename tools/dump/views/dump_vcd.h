// `--format vcd`: the track signal rebuilt from the recorded characters as
// a Value Change Dump (IEEE 1364) that GTKWave and PulseView open.
//
// How the wire is rebuilt:
// - The UART samples 38400 bit/s 6N1, so one character is 8 UART bit times
//   of 26.04 µs (208.3 µs): the start bit is the rising edge of a track bit,
//   a data bit 0 means the line was still high, a 1 that it had fallen, the
//   stop bit is low.  0x3F is therefore a 26 µs pulse (a locomotive 0 bit),
//   0x00 a 182 µs one (a 1 bit), and the accessory characters 0x37, 0x04,
//   0x34 come out as their two short pulses.  Only the six data bits count.
// - A record was cut when its last character had arrived, so its characters
//   are placed back to back ending at the record's stamp (ms since the start
//   of the recording), never before the end of the record before it.  The
//   line is low (the track's pause level) between records.
// - Two buses beside the wire, `address` (8 bits) and `speed` (4 bits),
//   written as one 1-bit wire per bit ("address [0]"), hold the decoded packet: they change at the
//   start of the record the packet's stamp names (an idle packet is address 0, speed 0; an
//   accessory or a direction change has no speed: x; noise makes both x).
//   A third, `kind` (2 bits, "kind [0]" and "kind [1]"), says what the
//   record carries: 1 a locomotive packet, 2 an accessory packet, 3 noise,
//   0 anything else (idle, an old function decoder's packet).
//   Records wait in a small queue so that a packet reported a few records
//   late still lands on its own record.
// - Times are in microseconds (`$timescale 1us`), strictly increasing.
//
//   VcdBegin    the header and the initial values
//   VcdRecord   one trace record's characters onto the wire
//   VcdPacket   a decoded packet (or noise, nullptr) onto the buses
//   VcdEnd      everything still queued, and a last time stamp
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/mm/mm_decode.h"

constexpr size_t VCD_QUEUE = 32;
constexpr int VCD_ADDRESS_BITS = 8;
constexpr int VCD_SPEED_BITS = 4;
constexpr int VCD_KIND_BITS = 2;
constexpr int VCD_BUS_BITS = VCD_ADDRESS_BITS + VCD_SPEED_BITS + VCD_KIND_BITS;
enum VcdKind { VCD_KIND_OTHER, VCD_KIND_LOCO, VCD_KIND_ACCESSORY, VCD_KIND_NOISE };
constexpr char VCD_FIRST_BUS_ID = '"';  // the bus bits' identifiers follow the wire's '!'

// Where the text goes (the dump's output buffer), with the writer's context.
typedef void (*VcdSink)(void* context, const char* text, size_t length);

struct VcdQueued {
    uint32_t stampMs;
    uint64_t startUs;
    uint8_t length;
    uint8_t chars[MM_RECORD_CHARS];
    bool busSet;  // a packet landed on this record
    int address;  // -1: x
    int speed;    // -1: x
    int kind;     // VcdKind
};

struct VcdWriter {
    VcdSink sink;
    void* context;
    bool invert;
    uint64_t endUs;      // end of the last record queued
    uint64_t writtenUs;  // last time stamp written
    bool timeWritten;
    int level;                  // wire level as last written
    int busBits[VCD_BUS_BITS];  // as last written: 0, 1, -1 for x
    size_t head, count;
    VcdQueued queue[VCD_QUEUE];
};

// `start`: the recording's start as text for $date, or nullptr.  `invert`:
// the interface was wired the other way round; the characters are turned
// back before the wire is rebuilt.
void VcdBegin(VcdWriter* writer, VcdSink sink, void* context, const char* start, bool invert);
void VcdRecord(VcdWriter* writer, uint32_t stampMs, const uint8_t* chars, size_t length);
void VcdPacket(VcdWriter* writer, uint32_t stampMs, const MmDecoded* packet);
void VcdEnd(VcdWriter* writer);
