// The line formats of pelitrax-dump: one decoded command, one noise event
// or one record as recorded, in text, CSV or JSON Lines.
//
//   DumpCommand   what a command line shows: time, decoding, characters
//   PutTextBody   "loco 34 MM2  F0 on  reverse  step 4" and the like
//   PutCommandLine  a command in the chosen format
//   PutNoiseLine  a noise event in the chosen format
//   PutNoiseChangeRow  a noise event as a row of --changes' CSV
//   PutHeaderLine the recording's start time (and the CSV header row)
//   TrueFalse     "true" or "false", for JSON and CSV
//   PutJsonAccessory  an accessory's members in JSON, also for --stats
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/dump/decode/stream_aligner.h"
#include "tools/dump/views/dump_output.h"
#include "tools/mm/mm_decode.h"

enum DumpFormat { DUMP_TEXT, DUMP_CSV, DUMP_JSON, DUMP_VCD };

struct DumpCommand {
    uint32_t time;
    const MmDecoded* decoded;
    const uint8_t* chars;  // shown in hex
    size_t length;         // characters shown; for a partial record its length
    unsigned copies;       // 2 for a double packet, 1 for a record as recorded
};

void PutTextBody(DumpOutput* out, const MmDecoded& d, size_t length);
// `start`: the recording's start, the last column of a CSV row (nullptr: empty).
void PutCommandLine(DumpOutput* out, DumpFormat format, bool raw, const char* start,
                    const DumpCommand& command);
void PutNoiseLine(DumpOutput* out, DumpFormat format, bool raw, const char* start,
                  const AlignNoise& noise);
// t,noise,,,,,REASON,FROM,TO,start: the columns of CHANGES_CSV_HEADER.
void PutNoiseChangeRow(DumpOutput* out, const char* start, const AlignNoise& noise);
// `start`: the header's time as text, nullptr when unknown.  CSV: the
// header row, to be printed once.
void PutHeaderLine(DumpOutput* out, DumpFormat format, const char* start);

const char* TrueFalse(unsigned on);
// "accessory":N (null when the number is unknown),"output":N,"color":"red"
// or "green","on":true or false: no comma before, none after.
void PutJsonAccessory(DumpOutput* out, const MmDecoded& d);
