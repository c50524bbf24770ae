// Texts of the expenses, treasury and reports screens. Part of the one
// dictionary (spread into ar.ts).
export const money = {
};
