/*
 * Makes a one-colour JPEG for tests by filling an SDL surface and saving it through SDL_image, and
 * turns each failure into std::runtime_error carrying SDL's error text.
 */
#include "testkit/jpeg_writer.hpp"

#include <SDL.h>
#include <SDL_image.h>

#include <stdexcept>
#include <string>

namespace testkit {

void write_solid_jpeg(const std::filesystem::path& path, int width, int height, Rgb colour) {
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr) {
        throw std::runtime_error(std::string("SDL_CreateRGBSurfaceWithFormat: ") + SDL_GetError());
    }
    SDL_FillRect(surface, nullptr,
                 SDL_MapRGBA(surface->format, colour.red, colour.green, colour.blue, 255));
    // Quality 100 is the top of the scale; the surface is freed before the result is checked, so a
    // failed save still releases it.
    int saved = IMG_SaveJPG(surface, path.c_str(), 100);
    SDL_FreeSurface(surface);
    if (saved != 0) {
        throw std::runtime_error("IMG_SaveJPG " + path.string() + ": " + SDL_GetError());
    }
}

} // namespace testkit
