// Texts of the ravizav page (English, Czech).
export const en = {};
export const cz = {};
