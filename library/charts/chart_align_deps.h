// What the chart alignment uses of the chart parser, the chart words and the chord symbols.
#pragma once

#include "library/charts/chart.h"
#include "library/charts/chart_words.h"
#include "library/charts/chords.h"
