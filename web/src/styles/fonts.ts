// IBM Plex Sans Arabic, weights 400-700; each weight brings its arabic,
// cyrillic-ext, latin-ext and latin faces split by Unicode range. The
// Arabic faces are copies with the vowel marks baked into the letters
// (tools/arabicMarks.mjs), which the desktop window needs to draw a shadda
// on its letter.
import '../../generated/fonts.css';
