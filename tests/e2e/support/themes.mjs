// The site's four themes, by the names the page keeps in local storage
// ("Round Dark " ends in a space, as the site spells it).
export const THEMES = ['Square White', 'Square Dark', 'Round White', 'Round Dark '];

// Keeps the theme in the page's local storage and reloads the page in it.
export async function reloadInTheme(page, theme) {
  await page.evaluate((name) => localStorage.setItem('theme', name), theme);
  await page.reload();
}

// The theme's name as part of a file name: "round-dark".
export const themeFileName = (theme) => theme.trim().replace(' ', '-').toLowerCase();
