// The speech model file read through before the recogniser sees it.
//
// whisper.cpp's loader trusts its file: a prefix of a model loads as an "empty" model that fails
// later, deep inside a run; an unknown weight type stops the process on an assertion; a head
// count of zero divides by zero; a wild size makes it allocate or index without bounds. So the
// whole layout is walked first, reading only the records and skipping every data block: the
// magic, the hyper-parameters against the shapes the recogniser runs, the mel filters, the
// vocabulary, and each tensor record against the list the hyper-parameters imply (each tensor
// once, with its shape and type). The file must hold every byte they promise and nothing after.
//
// Only the sizes a real model has pass: the audio and text context lengths (1500, 448), 80 or
// 128 mel bands, 201 filter bins, the English-only and multilingual vocabularies (51864 to
// 51866 tokens), float, half and the block-quantised weight types.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/result.h"

namespace tavrilen::library {

/** The bounds a model's own numbers must keep.  */
struct ModelFileLimits {
    std::int32_t max_layers = 64;         // encoder or decoder blocks (the largest model has 32)
    std::int32_t max_width = 4096;        // the state width (the largest model has 1280)
    std::uint32_t max_token_bytes = 1024; // one vocabulary entry
    std::int32_t max_name_bytes = 256;    // one tensor name
};

/** The length of the model in `file` (the whole file) when, read from its start, it holds a
    whole model the recogniser can load and run; else the cause in words ("o arquivo esta
    vazio", "o arquivo esta incompleto ..."). Leaves the file at an unknown position.  [job] */
[[nodiscard]] Result<std::uint64_t> check_model_file(std::FILE* file, const ModelFileLimits& limits = {});

}  // namespace tavrilen::library
