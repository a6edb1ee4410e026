// The whisper.cpp backend of the recogniser seam: a model file loaded into a shared context
// (CPU only, no flash attention, no token-level time alignment), each transcription making and
// freeing its own recognition state. Built only into the programs that recognise real speech.
#pragma once

#include <string>

#include "library/speech/recognizer.h"
#include "library/speech/speech_model.h"
#include "platform/result.h"

namespace tavrilen::library {

/** The recogniser's worker threads per run.  */
inline constexpr int kRecognizerThreads = 8;

/** Checks the processor (as `cpu` reports it), then loads the whole model file; each run uses
    `threads` workers (tests on small machines pass fewer). Errors: the processor message, or
    "nao consegui abrir o modelo de voz '{}': {}".  [job] */
[[nodiscard]] Result<SpeechModel> load_speech_model(const std::string& path, const CpuFeatures& cpu,
                                                    int threads = kRecognizerThreads);

/** The same with this processor's features.  [job] */
[[nodiscard]] Result<SpeechModel> load_speech_model(const std::string& path);

}  // namespace tavrilen::library
