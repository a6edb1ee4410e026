/*
 * Describes the faults of a routing table in Portuguese messages and mixes the source buses into
 * interleaved device buffers. Both jobs use the same two range tests, device first and then
 * channel, so a row that validation reports is one that mixing leaves out. Mixing keeps no state
 * between blocks; each call starts from silence, sums the rows and clips the result.
 */
#include "engine/routing.h"

#include <algorithm>

#include <fmt/format.h>

namespace tavrilen::engine {

SourceBuses new_source_buses(std::size_t frames)
{
    SourceBuses b;
    for (auto& v : b.bus) v.assign(frames, 0.0F);
    return b;
}

std::string_view source_label(RouteSource s)
{
    switch (s) {
    case RouteSource::Click: return "clique";
    case RouteSource::Guide: return "guia";
    case RouteSource::VsL: return "VS esquerdo";
    case RouteSource::VsR: return "VS direito";
    case RouteSource::VsMono: return "VS mono";
    }
    return "?";
}

std::vector<std::string> validate_routing(std::span<const Route> routes,
                                          std::span<const std::uint32_t> channel_counts)
{
    std::vector<std::string> problems;
    if (routes.empty()) problems.emplace_back("A matriz de roteamento esta vazia.");
    std::vector<bool> named(channel_counts.size(), false);
    for (const Route& r : routes) {
        if (r.device >= channel_counts.size()) {
            problems.push_back(fmt::format(
                "{} vai para o dispositivo {}, mas so ha {} dispositivo(s) configurado(s).",
                source_label(r.source), r.device + 1, channel_counts.size()));
            continue;
        }
        // Set before the channel test, so a row with a bad channel gives one message and not a
        // second one about an unused device.
        named[r.device] = true;
        if (r.channel >= channel_counts[r.device]) {
            problems.push_back(fmt::format(
                "{} vai para a saida {} do dispositivo {}, que so tem {} saida(s).",
                source_label(r.source), r.channel + 1, r.device + 1, channel_counts[r.device]));
        }
    }
    for (std::size_t d = 0; d < channel_counts.size(); ++d) {
        if (!named[d]) {
            problems.push_back(fmt::format("O dispositivo {} ({} saidas) nao recebe nenhuma fonte.",
                                           d + 1, channel_counts[d]));
        }
    }
    return problems;
}

float db_to_gain(float gain_db) noexcept
{
    return std::pow(10.0F, gain_db / 20.0F);
}

void apply_routing(std::span<const Route> routes, const SourceBuses& buses, std::size_t n,
                      std::span<const std::uint32_t> channel_counts,
                      std::span<float* const> device_buffers) noexcept
{
    // The smaller size bounds the index into both spans.
    const std::size_t devices = std::min(channel_counts.size(), device_buffers.size());
    for (std::size_t d = 0; d < devices; ++d) {
        std::fill_n(device_buffers[d], n * channel_counts[d], 0.0F);
    }
    for (const Route& r : routes) {
        if (r.device >= devices || r.channel >= channel_counts[r.device]) continue;
        const float gain = db_to_gain(r.gain_db);
        const std::size_t stride = channel_counts[r.device];
        // Interleaving puts channel 1 of a two-channel device at samples 1, 3, 5, so the start is
        // the channel and the step is the channel count.
        float* out = device_buffers[r.device] + r.channel;
        const float* in = buses[r.source].data();
        for (std::size_t i = 0; i < n; ++i) out[i * stride] += in[i] * gain;
    }
    // Clipping waits until all rows are summed: two rows at 0.6 stay under the knee singly, but
    // their sum 1.2 must come down to about 0.9995.
    for (std::size_t d = 0; d < devices; ++d) {
        float* buf = device_buffers[d];
        const std::size_t count = n * channel_counts[d];
        for (std::size_t i = 0; i < count; ++i) buf[i] = soft_clip(buf[i]);
    }
}

}  // namespace tavrilen::engine
