// Placeholder until the core runtime lands.
