// Every icon the widgets name is compiled into the library and loads.
#include <gtest/gtest.h>

#include <QtGui/QImage>

// Each name in the list must resolve through Qt's resource system, so a missing or misspelled
// entry in the compiled resources fails here.
TEST(Resources, IconsLoad) {
  const char* icons[] = {":/disk_blue.png",
                         ":/zoom_in.png",
                         ":/zoom_out.png",
                         ":/fit_to_size.png",
                         ":/media_beginning.png",
                         ":/media_end.png",
                         ":/media_play_green.png",
                         ":/media_stop_red.png",
                         ":/bullet_triangle_grey.png",
                         ":/bullet_triangle_grey_down.png",
                         ":/DisclosableGroupBoxHeader.png",
                         ":/Link_Left.png",
                         ":/Link_Right.png",
                         ":/undo.png"};
  for (const char* path : icons) {
    // The ":/" prefix makes QImage read from the embedded resources rather than the disk. The
    // result is null when the entry is absent or cannot be decoded.
    const QImage image(QString::fromLatin1(path));
    // Streaming the path names the failing icon in the message, since the loop keeps going after a
    // failure.
    EXPECT_FALSE(image.isNull()) << path;
  }
}
