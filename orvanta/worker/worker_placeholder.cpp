// Filled in as this component lands.
