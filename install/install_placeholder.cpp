// Placeholder until the kit reader lands.
