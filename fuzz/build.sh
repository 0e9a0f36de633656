#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14, AddressSanitizer and UBSan:
#   fuzz/build.sh            -> build-fuzz/decoder_fuzz (data record decoder)
#                               build-fuzz/frame_fuzz   (answer recognition in received bytes)
# Run one, for example, for ten minutes on a folder of seed frames:
#   build-fuzz/decoder_fuzz -max_total_time=600 -max_len=512 CORPUS_DIR
#   build-fuzz/frame_fuzz -max_total_time=600 -max_len=4096 CORPUS_DIR
# The targets are not part of the CMake build or of ./test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz
mkdir -p "$out"
CXX=${CXX:-clang++-14}
# Qt's headers require position-independent code.
"$CXX" -std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc $(pkg-config --cflags Qt6Core) \
  fuzz/decoder_fuzz.cpp src/data/mbusobject.cpp src/core/log.cpp \
  $(pkg-config --libs Qt6Core) -o "$out/decoder_fuzz"
echo "built $out/decoder_fuzz"
"$CXX" -std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc $(pkg-config --cflags Qt6Core) \
  fuzz/frame_fuzz.cpp src/driver/mbusframe.cpp \
  $(pkg-config --libs Qt6Core) -o "$out/frame_fuzz"
echo "built $out/frame_fuzz"
