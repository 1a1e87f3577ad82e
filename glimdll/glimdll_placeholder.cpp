// Filled in as the library lands.
