#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14, AddressSanitizer and UBSan:
#   fuzz/build.sh            -> build-fuzz/decoder_fuzz  (data record decoder)
#                               build-fuzz/frame_fuzz    (answer recognition in received bytes)
#                               build-fuzz/config_fuzz   (configuration files, CSV dump, block checks)
#                               build-fuzz/settings_fuzz (settings file)
# Run one, for example, for ten minutes on its seeds:
#   build-fuzz/decoder_fuzz -max_total_time=600 -max_len=512 fuzz/corpus/decoder
#   build-fuzz/frame_fuzz -max_total_time=600 -max_len=4096 fuzz/corpus/frame
#   TMPDIR=/dev/shm build-fuzz/config_fuzz -max_total_time=600 -max_len=4096 fuzz/corpus/config
#   TMPDIR=/dev/shm build-fuzz/settings_fuzz -max_total_time=600 -max_len=2048 fuzz/corpus/settings
# Seeds are in fuzz/corpus/TARGET/ (config, decoder, frame, settings); put every input a run finds
# there too: the CMake build compiles the four targets into test_fuzz, which ./test.sh runs over
# those folders without clang.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz
mkdir -p "$out"
CXX=${CXX:-clang++-14}
# Qt's headers require position-independent code.
flags=(-std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -DZ7_ADVANCED_PASSWORD='"fuzz"' -DZ7_MASTER_PASSWORD='"fuzz"'
  -DZ7_SETTINGS_KEY='"00112233445566778899AABBCCDDEEFF"' -DZ7_VERSION='"0"'
  -Isrc $(pkg-config --cflags Qt6Core))
libs=($(pkg-config --libs Qt6Core))
"$CXX" "${flags[@]}" fuzz/decoder_fuzz.cpp src/data/telegram_decoder.cpp src/data/record_format.cpp src/core/mbus_codec.cpp src/core/log.cpp "${libs[@]}" \
  -o "$out/decoder_fuzz"
echo "built $out/decoder_fuzz"
"$CXX" "${flags[@]}" fuzz/frame_fuzz.cpp src/driver/mbusframe.cpp src/core/mbus_codec.cpp "${libs[@]}" -o "$out/frame_fuzz"
echo "built $out/frame_fuzz"
image=(src/image/config_files.cpp src/image/checksums.cpp src/image/config_image.cpp src/core/settings.cpp
  src/core/host.cpp src/core/log.cpp src/core/text_file.cpp)
"$CXX" "${flags[@]}" fuzz/config_fuzz.cpp "${image[@]}" "${libs[@]}" -lcrypto -o "$out/config_fuzz"
echo "built $out/config_fuzz"
"$CXX" "${flags[@]}" fuzz/settings_fuzz.cpp "${image[@]}" "${libs[@]}" -lcrypto -o "$out/settings_fuzz"
echo "built $out/settings_fuzz"
