// What a phone's snapshot leaves out: the library's lists, the meters, the engine settings, the
// device streams, the section lyrics and the cue clips. Applied to the value of a reply whose
// "type" is "snapshot" or "snapshot_hot"; any other value is left as it is.
//
//   data.library.songs, data.library.empty_folders   -> []   (when "library" is there)
//   data.meters                                      -> []
//   data.config.engine                               -> null (when "config" is there)
//   data.engine.streams                              -> []   (when "engine" is there)
//   data.arrangement.lyrics                          removed (when "arrangement" is an object)
//   data.arrangement.map.cues                        -> {"en":[],"pt":[]} (when "map" is there)
//
// [any]
#pragma once

#include "platform/json/value.h"

namespace tavrilen::app {

void trim_snapshot_reply(json::Value& reply);

}  // namespace tavrilen::app
