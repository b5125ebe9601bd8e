// Placeholder until the language tables land.
