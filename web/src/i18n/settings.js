// Texts of the settings page (English, Czech).
export const en = {};
export const cz = {};
