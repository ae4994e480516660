/*
 * Shows decoded frames in an SDL2 window. init() creates window, renderer and texture in that
 * order, since each needs the one before. For each frame, display() locks the texture, lets
 * fill_yv12() convert the planes into it, then copies it to the whole window. close() undoes
 * whatever part of init() was reached, so the failure paths and the destructor share it.
 */
#include "orvi_view_display.h"

#include <cstdio>

bool SDL_YUV_Display::init(int width, int height, SDL_Chroma chroma, const char* title) {
  m_chroma = chroma;
  // Clearing the low three bits turns 1921 x 1085 into 1920 x 1080. The even result matters,
  // because fill_yv12() halves both sides for chroma.
  const int w = width & ~7;
  const int h = height & ~7;

  if (SDL_Init(SDL_INIT_VIDEO) < 0) {
    std::printf("SDL_Init() failed: %s\n", SDL_GetError());
    SDL_Quit();
    return false;
  }
  m_sdl_started = true;

  m_window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, 0);
  if (m_window == nullptr) {
    std::printf("SDL: Couldn't set video mode to %dx%d: %s\n", w, h, SDL_GetError());
    close();
    return false;
  }

  m_renderer = SDL_CreateRenderer(m_window, -1, 0);
  if (m_renderer == nullptr) {
    std::printf("SDL: Couldn't create renderer: %s\n", SDL_GetError());
    close();
    return false;
  }

  switch (chroma) {
    case SDL_Chroma::Monochrome:
    case SDL_Chroma::C420:
    case SDL_Chroma::C422:
    case SDL_Chroma::C444:
      break;
    default:
      std::printf("Unsupported chroma: %d\n", static_cast<int>(chroma));
      close();
      return false;
  }

  // One YV12 texture serves each accepted chroma, as fill_yv12() converts while copying.
  // SDL_LockTexture() works only with streaming access.
  m_texture =
      SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_YV12, SDL_TEXTUREACCESS_STREAMING, w, h);
  if (m_texture == nullptr) {
    std::printf("SDL: Couldn't create SDL texture: %s\n", SDL_GetError());
    close();
    return false;
  }

  m_rect = SDL_Rect{0, 0, w, h};
  m_open = true;
  return true;
}

void SDL_YUV_Display::display(const orvi_view::Frame& frame) {
  if (!m_open) return;
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(m_texture, nullptr, &pixels, &pitch) < 0) return;
  orvi_view::fill_yv12(static_cast<uint8_t*>(pixels), pitch, m_rect.w, m_rect.h, m_chroma, frame);
  SDL_UnlockTexture(m_texture);
  SDL_RenderCopy(m_renderer, m_texture, nullptr, nullptr);
  SDL_RenderPresent(m_renderer);
}

bool SDL_YUV_Display::doQuit() const {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT) return true;
  }
  return false;
}

void SDL_YUV_Display::close() {
  // Children go before parents: texture, renderer, window, then SDL itself. Resetting each pointer
  // makes a second call, such as the destructor's, do nothing.
  if (m_texture != nullptr) {
    SDL_DestroyTexture(m_texture);
    m_texture = nullptr;
  }
  if (m_renderer != nullptr) {
    SDL_DestroyRenderer(m_renderer);
    m_renderer = nullptr;
  }
  if (m_window != nullptr) {
    SDL_DestroyWindow(m_window);
    m_window = nullptr;
  }
  if (m_sdl_started) {
    SDL_Quit();
    m_sdl_started = false;
  }
  m_open = false;
}
