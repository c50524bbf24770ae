// IBM Plex Sans Arabic, weights 400-700; each weight brings its arabic,
// cyrillic-ext, latin-ext and latin faces split by Unicode range.
import '@fontsource/ibm-plex-sans-arabic/400.css';
import '@fontsource/ibm-plex-sans-arabic/500.css';
import '@fontsource/ibm-plex-sans-arabic/600.css';
import '@fontsource/ibm-plex-sans-arabic/700.css';
