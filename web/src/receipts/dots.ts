// A picture as the receipt printer prints it. The printer's path lays each
// pixel on white paper by its alpha, takes its grey by luminance and prints a
// dot where that grey is below a threshold; a colour logo drawn as it is
// would print as a black block. Dithered to black dots on white first, the
// logo keeps its shapes and mid-tones, and what the screen shows is what the
// paper gets: every pixel is already a dot or no dot for the printer.

// The printer's cut: a grey below it prints a dot.
export const PRINT_THRESHOLD = 160;

// The grey of a pixel on white paper, with the printer's weights.
export function paperGrey(r: number, g: number, b: number, a: number): number {
  const l = Math.floor((299 * r + 587 * g + 114 * b) / 1000);
  return Math.floor((l * a + 255 * (255 - a)) / 255);
}

// Whether the printer prints a dot for this pixel.
export function printsDot(r: number, g: number, b: number, a: number): boolean {
  return paperGrey(r, g, b, a) < PRINT_THRESHOLD;
}

// RGBA pixels (width × height) turned, in place, into opaque black dots on
// white: grey by luminance, then Floyd–Steinberg error diffusion.
export function toPrinterDots(px: Uint8ClampedArray, width: number, height: number): void {
  const grey = new Float32Array(width * height);
  for (let i = 0; i < grey.length; i++) grey[i] = paperGrey(px[4 * i], px[4 * i + 1], px[4 * i + 2], px[4 * i + 3]);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = y * width + x;
      const dot = grey[i] < 128;
      const err = grey[i] - (dot ? 0 : 255);
      if (x + 1 < width) grey[i + 1] += (err * 7) / 16;
      if (y + 1 < height) {
        if (x > 0) grey[i + width - 1] += (err * 3) / 16;
        grey[i + width] += (err * 5) / 16;
        if (x + 1 < width) grey[i + width + 1] += err / 16;
      }
      const v = dot ? 0 : 255;
      px[4 * i] = v;
      px[4 * i + 1] = v;
      px[4 * i + 2] = v;
      px[4 * i + 3] = 255;
    }
  }
}
