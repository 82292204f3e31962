// French texts of the cloud sign-in screen.
export default {
  "Je meldt je aan in je browser, op {domain}. Er komt niets op deze computer te staan.": "Tu te connectes dans ton navigateur, sur {domain}. Rien n'est installé sur cet ordinateur.",
};
