#pragma once
// Whole-configuration reads and writes for the z7cfg commands that combine them (diff, verify,
// program): each runs one chain on a fresh driver with the terminal host and leaves the global
// image as the chain left it.

#include "clihost.h"

#include "image/config_image.h"

// Reads the meter of `link` into `image`. False when the read did not complete (the reason was
// printed).
bool ReadMeterImage(const CliLinkOptions &link, ConfigurationImage &image);
// Writes `image` to the meter of `link` as `z7cfg write` does. False when the write did not
// complete; `partlyWritten` (when given) then says whether part of a block reached the meter.
bool WriteMeterImage(const CliLinkOptions &link, const ConfigurationImage &image, bool *partlyWritten = nullptr);
