#!/usr/bin/env bash
# Builds the decoder's libFuzzer target with clang 14, AddressSanitizer and UBSan:
#   fuzz/build.sh            -> build-fuzz/decoder_fuzz
# Run it, for example, for ten minutes on a folder of seed frames:
#   build-fuzz/decoder_fuzz -max_total_time=600 -max_len=512 CORPUS_DIR
# The target is not part of the CMake build or of ./test.sh.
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
