// Texts of the friends page (English, Czech).
export const en = {};
export const cz = {};
