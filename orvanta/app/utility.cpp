// Filled in as the helpers land.
