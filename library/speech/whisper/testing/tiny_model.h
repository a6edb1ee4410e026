// A tiny whisper model with random weights (1 layer, width 64, the full multilingual
// vocabulary size) written at test time, so the real loading and recognition code runs without a
// real model on the machine. Its transcripts are meaningless.
#pragma once

#include <filesystem>

namespace tavrilen::library::testing {

/** Writes the model file (about 7.5 MB); the same seed gives the same bytes.  */
void write_tiny_whisper_model(const std::filesystem::path& path, unsigned seed = 1);

}  // namespace tavrilen::library::testing
