// German texts of the cloud sign-in screen.
export default {
  "Je meldt je aan in je browser, op {domain}. Er komt niets op deze computer te staan.": "Du meldest dich in deinem Browser an, auf {domain}. Auf diesem Computer wird nichts installiert.",
};
