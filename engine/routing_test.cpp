/*
 * Checks the routing code with exact message lists and sample values. The validation tests compare
 * whole vectors, so wording, count and order all matter. The mixing tests go through Block, which
 * holds the source buses and two devices of 2 and 3 channels: a test fills buses, calls run once
 * and then reads the device buffers.
 */
#include "engine/routing.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tavrilen::engine {
namespace {

using S = RouteSource;

TEST(Routing, EmptyTableNamesTheTableAndEveryDevice)
{
    const std::vector<std::uint32_t> one{2};
    EXPECT_EQ(validate_routing({}, one),
              (std::vector<std::string>{"A matriz de roteamento esta vazia.",
                                        "O dispositivo 1 (2 saidas) nao recebe nenhuma fonte."}));
}

TEST(Routing, RowsOutOfRange)
{
    const std::vector<std::uint32_t> one{2};
    const std::vector<Route> to_second{{S::Click, 1, 0, 0}};
    EXPECT_EQ(validate_routing(to_second, one),
              (std::vector<std::string>{
                  "clique vai para o dispositivo 2, mas so ha 1 dispositivo(s) configurado(s).",
                  "O dispositivo 1 (2 saidas) nao recebe nenhuma fonte."}));

    // A channel out of range still names its device.
    const std::vector<Route> third_channel{{S::VsMono, 0, 2, 0}};
    EXPECT_EQ(validate_routing(third_channel, one),
              (std::vector<std::string>{
                  "VS mono vai para a saida 3 do dispositivo 1, que so tem 2 saida(s)."}));

    const std::vector<std::uint32_t> two{2, 2};
    // Row by row: a device out of range, a channel out of range on device 0, and a good row. No
    // row points at device 1, so its message follows those of the rows.
    const std::vector<Route> labels{{S::Guide, 5, 0, 0}, {S::VsL, 0, 9, 0}, {S::VsR, 0, 0, 0}};
    EXPECT_EQ(validate_routing(labels, two),
              (std::vector<std::string>{
                  "guia vai para o dispositivo 6, mas so ha 2 dispositivo(s) configurado(s).",
                  "VS esquerdo vai para a saida 10 do dispositivo 1, que so tem 2 saida(s).",
                  "O dispositivo 2 (2 saidas) nao recebe nenhuma fonte."}));
    // Channel 1 is the last one of a two-channel device, and each device has a row, so nothing is
    // reported.
    EXPECT_TRUE(validate_routing(std::vector<Route>{{S::VsR, 0, 1, 0}, {S::Click, 1, 1, -3}}, two)
                    .empty());
}

TEST(Routing, SoftClip)
{
    EXPECT_EQ(soft_clip(0.9F), 0.9F);
    EXPECT_EQ(soft_clip(-0.5F), -0.5F);
    // (1.5 - 0.9) / 0.1 is about 6 and tanh(6) about 0.999988, which gives roughly 0.999999.
    EXPECT_NEAR(soft_clip(1.5F), 0.9999987F, 1e-7F);
    EXPECT_NEAR(soft_clip(-1.5F), -0.9999987F, 1e-7F);
    EXPECT_LE(soft_clip(1e30F), 1.0F);
    EXPECT_TRUE(std::isnan(soft_clip(std::nanf(""))));
}

struct Block {
    SourceBuses buses = new_source_buses(4);
    // The 99s play the part of leftovers from an earlier block; a sample that is not cleared shows
    // up in the results.
    std::vector<float> dev0 = std::vector<float>(4 * 2, 99.0F);
    std::vector<float> dev1 = std::vector<float>(4 * 3, 99.0F);
    std::vector<std::uint32_t> channels{2, 3};

    void run(const std::vector<Route>& routes)
    {
        float* devices[] = {dev0.data(), dev1.data()};
        apply_routing(routes, buses, 4, channels, devices);
    }
};

TEST(Routing, AppliesGainsSumsRowsAndClips)
{
    Block b;
    for (std::size_t i = 0; i < 4; ++i) {
        b.buses[S::Click][i] = 0.1F * static_cast<float>(i + 1);
        b.buses[S::VsL][i] = 0.6F;
        b.buses[S::VsR][i] = 0.6F;
    }
    // The last two rows name a missing device and a missing channel; the mix must skip them and
    // keep the other four.
    b.run({{S::Click, 0, 0, 0}, {S::Click, 1, 2, -6}, {S::VsL, 0, 1, 0}, {S::VsR, 0, 1, 0},
           {S::Guide, 7, 0, 0}, {S::Guide, 0, 9, 0}});
    const float minus6 = std::pow(10.0F, -6.0F / 20.0F);
    EXPECT_NEAR(minus6, 0.501F, 1e-3F);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(b.dev0[i * 2], b.buses[S::Click][i]) << "0 dB passes the bus unchanged";
        EXPECT_EQ(b.dev0[i * 2 + 1], soft_clip(1.2F));
        EXPECT_EQ(b.dev1[i * 3 + 0], 0.0F) << "a channel no row names stays silent";
        EXPECT_EQ(b.dev1[i * 3 + 1], 0.0F);
        EXPECT_EQ(b.dev1[i * 3 + 2], b.buses[S::Click][i] * minus6);
    }
    EXPECT_NEAR(soft_clip(1.2F), 0.9995F, 1e-4F);
}

TEST(Routing, ADeviceNoRowNamesIsSilent)
{
    Block b;
    b.buses[S::Click].assign(4, 0.5F);
    b.run({{S::Click, 0, 0, 0}});
    for (const float x : b.dev1) EXPECT_EQ(x, 0.0F);
}

}  // namespace
}  // namespace tavrilen::engine
