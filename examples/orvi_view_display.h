// The window of orvi-view: an SDL2 window and renderer showing frames
// through a YV12 streaming texture.
#ifndef ORVI_EXAMPLES_ORVI_VIEW_DISPLAY_H
#define ORVI_EXAMPLES_ORVI_VIEW_DISPLAY_H

#include <SDL.h>

#include <cstdint>

#include "orvi_view_playback.h"

class SDL_YUV_Display {
 public:
  using SDL_Chroma = orvi_view::Chroma;

  SDL_YUV_Display() = default;
  SDL_YUV_Display(const SDL_YUV_Display&) = delete;
  SDL_YUV_Display& operator=(const SDL_YUV_Display&) = delete;
  ~SDL_YUV_Display() { close(); }

  // Opens a window of the frame size rounded down to a multiple of 8. On a
  // failure its line is printed to standard output and false returned.
  bool init(int width, int height, SDL_Chroma chroma, const char* title);

  // Shows a frame: its planes, their sizes and strides. Nothing happens when
  // the window is not open or the texture cannot be locked.
  void display(const orvi_view::Frame& frame);

  // Whether the window was asked to close; other events are dropped.
  bool doQuit() const;

  void close();

  bool is_open() const { return m_open; }

 private:
  SDL_Window* m_window = nullptr;
  SDL_Renderer* m_renderer = nullptr;
  SDL_Texture* m_texture = nullptr;
  SDL_Rect m_rect{0, 0, 0, 0};
  bool m_open = false;
  bool m_sdl_started = false;
  SDL_Chroma m_chroma = SDL_Chroma::C420;
};

#endif
