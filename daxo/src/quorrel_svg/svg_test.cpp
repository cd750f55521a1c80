// librsvg opened at run time, and the embedded-image round trip the
// build-time generators and the program share.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "quorrel_svg/embedded_image.hpp"
#include "quorrel_svg/rsvg_library.hpp"

namespace daxo::svg {
namespace {

// The array a generator writes, read back as bytes (the definition parsed
// the way the compiler would: every number in the braces).
std::vector<std::uint8_t> written_array(std::span<const std::uint8_t> bytes, std::string* text = nullptr) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  EXPECT_TRUE(write_embedded_array(f, "kPicture", bytes).ok());
  std::rewind(f);
  std::string all;
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) all.push_back(static_cast<char>(c));
  std::fclose(f);
  if (text != nullptr) *text = all;
  std::vector<std::uint8_t> out;
  const std::size_t open = all.find('{'), close = all.find('}');
  std::string number;
  for (std::size_t i = open + 1; i <= close; ++i) {
    if (all[i] >= '0' && all[i] <= '9') {
      number.push_back(all[i]);
    } else if (!number.empty()) {
      out.push_back(static_cast<std::uint8_t>(std::stoi(number)));
      number.clear();
    }
  }
  return out;
}

TEST(EmbeddedImage, WrittenArraysInflateToTheirBytesAndOnlyToTheirSize) {
  std::vector<std::uint8_t> picture(100 * 100 * 4);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>((i * 7) % 256 < 40 ? i : 0);
  std::string text;
  const std::vector<std::uint8_t> deflated = written_array(picture, &text);
  EXPECT_EQ(text.rfind("constexpr unsigned char kPicture[] = {", 0), 0u);
  EXPECT_LT(deflated.size(), picture.size());

  auto back = inflate_embedded(deflated, picture.size());
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(back.value(), picture);

  // Another size, a cut stream or bytes that are no stream at all are errors.
  const auto text_of = [](const Result<std::vector<std::uint8_t>>& r) {
    return r.ok() ? std::string("no error") : r.error().to_string();
  };
  EXPECT_EQ(text_of(inflate_embedded(deflated, 39999)), "embedded image holds 40000 bytes, not 39999");
  EXPECT_EQ(text_of(inflate_embedded(deflated, 1000)), "embedded image holds more than 1000 bytes");
  EXPECT_EQ(text_of(inflate_embedded(deflated, 40001)), "embedded image holds 40000 bytes, not 40001");
  std::vector<std::uint8_t> trailing = deflated;
  trailing.push_back(0);
  EXPECT_EQ(text_of(inflate_embedded(trailing, 40000)), "embedded image has bytes after its stream");
  EXPECT_FALSE(inflate_embedded(std::span(deflated).first(deflated.size() / 2), picture.size()).ok());
  const std::uint8_t noise[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(text_of(inflate_embedded(noise, 8)).rfind("embedded image does not inflate: ", 0), 0u);

  // An empty image is one short stream.
  const auto empty = written_array({});
  ASSERT_TRUE(inflate_embedded(empty, 0).ok());
  EXPECT_TRUE(inflate_embedded(empty, 0).value().empty());
}

bool librsvg_mapped() {
  void* handle = dlopen("librsvg-2.so.2", RTLD_LAZY | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

TEST(RsvgLibrary, OpenedOnFirstUseParsesAndReportsDocumentErrors) {
  EXPECT_FALSE(librsvg_mapped()) << "nothing here links librsvg";
  const Result<const RsvgApi*>& loaded = load_rsvg();
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  EXPECT_TRUE(librsvg_mapped());
  EXPECT_EQ(&load_rsvg(), &loaded);  // once for the process
  const RsvgApi& api = rsvg();

  const std::string good = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="6"/>)";
  GError* error = nullptr;
  RsvgHandle* handle =
      api.handle_new_from_data(reinterpret_cast<const guint8*>(good.data()), good.size(), &error);
  ASSERT_NE(handle, nullptr) << take_error_message(error, "no reason");
  gdouble w = 0, h = 0;
  EXPECT_TRUE(api.handle_get_intrinsic_size_in_pixels(handle, &w, &h));
  EXPECT_EQ(w, 8.0);
  EXPECT_EQ(h, 6.0);
  api.object_unref(handle);

  const std::string bad = "<svg";
  EXPECT_EQ(api.handle_new_from_data(reinterpret_cast<const guint8*>(bad.data()), bad.size(), &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_FALSE(take_error_message(error, "no reason").empty());
  EXPECT_EQ(take_error_message(nullptr, "no reason"), "no reason");
}

}  // namespace
}  // namespace daxo::svg
