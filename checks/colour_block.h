// The colour-block test picture of the decode checks: stripes of four rows,
// blocks of four columns (two in half-width chroma planes), and colour
// number (stripe + block) mod 10 at each position.
#ifndef LIBORVI_CHECKS_COLOUR_BLOCK_H
#define LIBORVI_CHECKS_COLOUR_BLOCK_H

// Colour number at a row and column, for stripes of 'stripe_rows' rows and
// blocks of 'block_columns' columns.
inline int colour_number(int row, int column, int stripe_rows = 4, int block_columns = 4) {
  return (row / stripe_rows + column / block_columns) % 10;
}

// Red, green and blue of the ten colours in 8 bits: red, green, blue, white,
// black, yellow, cyan, grey, orange, violet.
inline constexpr int kColourRGB8[10][3] = {
    {255, 0, 0},   {0, 128, 0},   {0, 0, 255},     {255, 255, 255}, {0, 0, 0},
    {255, 255, 0}, {0, 255, 255}, {128, 128, 128}, {255, 165, 0},   {238, 130, 238}};

// Y, Cb and Cr of the ten colours in 8 bits.
inline constexpr int kColourYCbCr8[10][3] = {
    {76, 84, 254}, {75, 85, 73},  {29, 254, 106},  {254, 127, 127}, {0, 127, 127},
    {225, 0, 148}, {178, 170, 0}, {128, 127, 127}, {173, 29, 185},  {174, 163, 172}};

// Y, Cb and Cr of the ten colours in 16 bits.
inline constexpr int kColourYCbCr16[10][3] = {{0x4C8A, 0x54BC, 0xFFBD}, {0x4B6D, 0x5576, 0x4A48},
                                              {0x1D2E, 0xFFBD, 0x6B2F}, {0xFFFE, 0x7FBD, 0x7FEB},
                                              {0x0000, 0x7FFF, 0x7FFF}, {0xE2D0, 0x0000, 0x94BB},
                                              {0xB374, 0xAB01, 0x002D}, {0x8080, 0x7FDE, 0x7FF5},
                                              {0xADC6, 0x1DE8, 0xBA80}, {0xAF49, 0xA3A5, 0xAD3F}};

#endif
