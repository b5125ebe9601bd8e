/*
 * Checks each built-in XPM picture twice: its header string is parsed by hand, then gdk-pixbuf
 * decodes the same data and must agree on size and transparency.
 */
#include "app/pictures.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

struct Picture {
  const char** xpm;
  int width;
  int height;
  bool transparent;
};

// Alpha of pixel (x, y); 255 for a picture without alpha.
int alphaAt(GdkPixbuf* p, int x, int y) {
  if (!gdk_pixbuf_get_has_alpha(p)) return 255;
  // Rows can end in padding bytes, so the step between them is the rowstride, not width times
  // channels.
  const guchar* row = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p);
  // Alpha follows red, green and blue: with 4 channels, x = 2 reads byte 2 * 4 + 3 = 11.
  return row[x * gdk_pixbuf_get_n_channels(p) + 3];
}

TEST(Pictures, LoadWithTheirSizesAnd256Colours) {
  const Picture kPictures[] = {
      {kIconXpm, 256, 256, true},
      {kSideXpm, 158, 286, false},
  };
  for (const Picture& pic : kPictures) {
    int w = 0, h = 0, colours = 0, chars = 0;
    ASSERT_EQ(4, std::sscanf(pic.xpm[0], "%d %d %d %d", &w, &h, &colours, &chars));
    EXPECT_EQ(pic.width, w);
    EXPECT_EQ(pic.height, h);
    EXPECT_EQ(256, colours);
    EXPECT_EQ(2, chars);

    GdkPixbuf* p = gdk_pixbuf_new_from_xpm_data(pic.xpm);
    // Stops the test here, since the calls below need a decoded picture.
    ASSERT_NE(nullptr, p) << pic.xpm[0];
    EXPECT_EQ(pic.width, gdk_pixbuf_get_width(p));
    EXPECT_EQ(pic.height, gdk_pixbuf_get_height(p));
    EXPECT_EQ(pic.transparent, gdk_pixbuf_get_has_alpha(p) == TRUE);
    // Centre drawn; corners clear on the icon only.
    EXPECT_EQ(255, alphaAt(p, w / 2, h / 2));
    EXPECT_EQ(pic.transparent ? 0 : 255, alphaAt(p, 0, 0));
    EXPECT_EQ(pic.transparent ? 0 : 255, alphaAt(p, w - 1, h - 1));
    g_object_unref(p);
  }
}

}  // namespace
