#include "manifest/application_context.hpp"

#include <gtest/gtest.h>

#include "manifest/embedded_assets.hpp"

namespace {

using tovane::manifest::generate_context;

TEST(application_context, identity_plugins_and_package) {
  const auto context = generate_context(tovane::manifest::embedded_asset_table());
  ASSERT_TRUE(context.has_value()) << context.error();
  const auto& c = **context;
  EXPECT_EQ(c.product_name, "Tovane");
  EXPECT_EQ(c.version, "2.1.15");
  EXPECT_EQ(c.identifier, "ai.tovane.desktop");
  EXPECT_EQ(c.frontend_folder, "boot");
  EXPECT_FALSE(c.content_security_policy);
  EXPECT_TRUE(c.global_api_injection);

  EXPECT_EQ(c.plugins.size(), 2u);
  EXPECT_EQ(c.plugins["deep-link"].dump(), R"({"desktop":{"schemes":["tovane"]}})");
  const auto& updater = c.plugins["updater"];
  ASSERT_EQ(updater.size(), 2u);
  EXPECT_EQ(updater.begin().key(), "endpoints");
  ASSERT_EQ(c.update_endpoints().size(), 1u);
  const auto endpoint = c.update_endpoints()[0];
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  EXPECT_TRUE(endpoint.ends_with("/desktop/latest.json"));
  EXPECT_EQ(endpoint.find("{{"), std::string::npos);
  EXPECT_EQ(c.update_pubkey().size(), 152u);
  EXPECT_EQ(c.deep_link_schemes(), std::vector<std::string>{"tovane"});

  EXPECT_EQ(c.package.name, "Tovane");
  EXPECT_EQ(c.package.version, (tovane::manifest::semantic_version{2, 1, 15}));
  EXPECT_EQ(c.package.authors, "Kestrane");
  EXPECT_EQ(c.package.description, "Tovane \xE2\x80\x94 local-first AI orchestration, desktop shell");
  EXPECT_EQ(c.package.package_name, "tovane-desktop");
  ASSERT_NE(c.grants, nullptr);
  EXPECT_EQ(c.grants->keys().size(), 141u);
  EXPECT_NE(c.assets.find("/index.html"), nullptr);
}

TEST(application_context, default_window_icon_is_a_rounded_tile_with_an_orange_mark) {
  const auto context = generate_context({});
  ASSERT_TRUE(context.has_value());
  const auto& icon = (*context)->default_window_icon;
  ASSERT_EQ(icon.size(), 4096u);
  const auto pixel = [&](int x, int y) { return &icon[(y * 32 + x) * 4]; };
  EXPECT_EQ(pixel(0, 0)[3], 0);  // rounded, transparent corner
  EXPECT_EQ(pixel(31, 31)[3], 0);
  EXPECT_EQ(pixel(16, 1)[3], 255);  // the tile's edge
  EXPECT_GT(pixel(16, 1)[0], 240);
  EXPECT_GT(pixel(16, 1)[1], 240);
  const auto* centre = pixel(16, 16);  // the mark's disc
  EXPECT_EQ(centre[0], 255);
  EXPECT_LT(centre[1], 120);
  EXPECT_EQ(centre[2], 0);
}

TEST(semantic_version, parses_plain_versions_only) {
  using tovane::manifest::parse_semantic_version;
  EXPECT_EQ(parse_semantic_version("2.1.15").value(), (tovane::manifest::semantic_version{2, 1, 15}));
  EXPECT_EQ(parse_semantic_version("0.0.0").value(), (tovane::manifest::semantic_version{0, 0, 0}));
  for (std::string_view bad : {"", "2.1", "2.1.15.0", "2.01.15", "2.1.x", "2.1.15-beta", "v2.1.15", "2..15"}) {
    SCOPED_TRACE(std::string(bad));
    const auto parsed = parse_semantic_version(bad);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), "invalid semantic version: " + std::string(bad));
  }
}

}  // namespace
