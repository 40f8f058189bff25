/*
 * Checks the context built from the embedded asset table: its one bridge script, its access list
 * for built-in window commands, its three compressed page assets and its 16 by 16 default icon. It
 * also checks the app-origin test, the content type for each asset key and semantic-version
 * parsing. Every test reads the same context through context(), which builds it on the first call
 * and keeps it for the rest of the run.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "lib/context/generated_context.hpp"
#include "lib/context/page_assets.hpp"
#include "lib/gtk/gtk_shell.hpp"
#include "support/file_text.hpp"

namespace qn {
namespace {

// A function-local static is built once, on first use, even if tests run from several threads, and
// is then shared by every test here, so no test may change it.
const GeneratedContext& context() {
  static const GeneratedContext built = build_generated_context(embedded_asset_table());
  return built;
}

TEST(GeneratedContext, CarriesTheBuiltInBridgeScript) {
  ASSERT_EQ(context().bridge_scripts.size(), 1u);
  EXPECT_NE(context().bridge_scripts[0].find("__HOST__"), std::string::npos);
}

TEST(GeneratedContext, AccessListGuardsOnlyBuiltInCommandsOfTheLocalMainWindow) {
  const auto& ctx = context();
  for (auto command : {"close", "hide", "minimize", "show", "unminimize", "is_visible"})
    EXPECT_TRUE(ctx.allows("window", command, "main", true)) << command;
  // From here each line breaks one condition of the allowed calls above: a false last argument,
  // another label, or a command or plugin missing from the list.
  EXPECT_FALSE(ctx.allows("window", "hide", "main", false));  // a remote origin
  EXPECT_FALSE(ctx.allows("window", "hide", "other", true));  // another window
  EXPECT_FALSE(ctx.allows("window", "start_dragging", "main", true));
  EXPECT_FALSE(ctx.allows("window", "set_size", "main", true));
  EXPECT_FALSE(ctx.allows("webview", "create_webview_window", "main", true));
  EXPECT_FALSE(ctx.allows("app", "app_hide", "main", true));
  EXPECT_FALSE(ctx.allows("webview", "clear_all_browsing_data", "main", true));
}

TEST(EmbeddedAssets, EachKeyServesItsSourceFileDecompressed) {
  const auto& assets = context().assets;
  // Exactly three entries, so a fourth file bundled into the table fails here even though the
  // three known keys still resolve.
  ASSERT_EQ(assets.entries.size(), 3u);
  for (auto [key, file] : {std::pair{"/index.html", "index.html"},
                           {"/app.js", "app.js"},
                           {"/styles.css", "styles.css"}}) {
    const auto* asset = assets.find(key);
    ASSERT_NE(asset, nullptr) << key;
    auto source = test::read_text(std::string(QN_PAGE_DIR) + "/" + file);
    EXPECT_LT(asset->compressed.size(), source.size()) << key;
    EXPECT_EQ(decompress_asset(*asset), source) << key;
  }
  // Lookup is an exact, case-sensitive match on the slash-led key, so wrong case, no slash, a
  // trailing space, the bare root and a path with .. all miss.
  for (auto key : {"/Index.html", "index.html", "/index.html ", "/", "/../src/app.js"})
    EXPECT_EQ(assets.find(key), nullptr) << key;
}

TEST(EmbeddedAssets, DamagedDataIsNotServed) {
  const auto* asset = context().assets.find("/app.js");
  ASSERT_NE(asset, nullptr);
  // first(n) keeps only the leading half of the span, so the stream ends early, and decompression
  // must refuse it rather than return partial text.
  EmbeddedAsset cut{asset->key, asset->compressed.first(asset->compressed.size() / 2)};
  EXPECT_EQ(decompress_asset(cut), std::nullopt);
  const std::uint8_t junk[] = {0xff, 0xfe, 0xfd, 0x00, 0x11};
  EXPECT_EQ(decompress_asset({"/x", junk}), std::nullopt);
}

TEST(DefaultWindowIcon, IsThePixelsOfTheSixteenPixelImage) {
  const auto& icon = context().default_window_icon;
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  ASSERT_EQ(icon.rgba.size(), 1024u);
  GError* error = nullptr;
  GdkPixbuf* png = gdk_pixbuf_new_from_file(QN_ICON_DIR "/icon-16.png", &error);
  ASSERT_NE(png, nullptr) << (error ? error->message : "");
  ASSERT_EQ(gdk_pixbuf_get_width(png), 16);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(png));
  const guint8* pixels = gdk_pixbuf_read_pixels(png);
  int stride = gdk_pixbuf_get_rowstride(png);
  // Rows may be padded past 64 bytes (16 pixels times 4), so each row is copied from row times
  // stride and cut to 64 bytes to match the tightly packed icon.
  std::vector<std::uint8_t> decoded;
  for (int row = 0; row < 16; ++row)
    decoded.insert(decoded.end(), pixels + row * stride, pixels + row * stride + 64);
  g_object_unref(png);
  EXPECT_EQ(icon.rgba, decoded);
  bool some_transparent = false, some_opaque = false;
  // Alpha is every fourth byte, starting at index 3; needing both 0 and 255 rules out an icon
  // flattened to a single alpha value.
  for (std::size_t i = 3; i < decoded.size(); i += 4) {
    some_transparent |= decoded[i] == 0;
    some_opaque |= decoded[i] == 255;
  }
  EXPECT_TRUE(some_transparent && some_opaque);
}

TEST(AppOrigin, OnlyTheAppsOwnSchemeAndHost) {
  for (auto uri : {"qnapp://localhost", "qnapp://localhost/index.html", "qnapp://localhost/?a",
                   "qnapp://localhost#x"})
    EXPECT_TRUE(gtk::is_app_origin(uri)) << uri;
  // Near misses: a longer host, a port, another host or scheme, a single slash, an uppercase
  // scheme, empty text and a host with one extra letter.
  for (auto uri : {"qnapp://localhost.evil/", "qnapp://localhost:8080/", "qnapp://other/",
                   "https://localhost/", "qnapp:/localhost/", "QNAPP://localhost/", "about:blank",
                   "file:///index.html", "", "qnapp://localhostx"})
    EXPECT_FALSE(gtk::is_app_origin(uri)) << uri;
}

TEST(AppOrigin, ContentTypes) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/app.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/styles.css"), "text/css");
  EXPECT_EQ(content_type_for("/blob"), "application/octet-stream");
}

TEST(SemVer, Parsing) {
  auto v = parse_semver("1.22.333-rc.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(std::tuple(v->major, v->minor, v->patch), std::tuple(1u, 22u, 333u));
  EXPECT_EQ(v->pre, "rc.1");
  EXPECT_EQ(v->build, "build.5");
  for (auto bad :
       {"", "1", "1.2", "1.2.", "01.2.3", "1.2.3-", "1.2.3+", "a.b.c", "1.2.3.4", "-1.2.3"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace qn
