// A tiny whisper model with random weights (1 layer, width 64, the full multilingual
// vocabulary size) written at test time, so the real loading and recognition code runs without a
// real model on the machine. Its transcripts are meaningless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrilen::library::testing {

/** The model's size: the state width (one head, one layer each side) and the vocabulary entries
    written (the loader adds the rest, the special tokens among them).  */
struct TinyModelShape {
    std::int32_t width = 64;
    std::int32_t words = 50257;
    unsigned seed = 1;
};

/** A model's bytes and where its parts start.  */
struct TinyModel {
    std::string bytes;
    std::size_t vocab = 0;             // the vocabulary's word count
    std::vector<std::size_t> records;  // each tensor record, in file order
};

/** The model in memory; the same shape gives the same bytes.  */
[[nodiscard]] TinyModel tiny_whisper_model(const TinyModelShape& shape = {});

/** Writes the model file (about 7.5 MB); the same seed gives the same bytes.  */
void write_tiny_whisper_model(const std::filesystem::path& path, unsigned seed = 1);

}  // namespace tavrilen::library::testing
