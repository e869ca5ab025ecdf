// Components with owners: an owner destroys the components it owns, last
// created first, and a component being designed passes that state on to the
// components it owns.
#include "classlib/Classes.h"

#include <algorithm>

TComponent::TComponent(TComponent* AOwner) : FOwner(nullptr) {
    if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
    FComponentState |= csDestroying;
    while (!FComponents.empty()) {
        TComponent* last = FComponents.back();
        RemoveComponent(last);
        delete last;
    }
    if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::SetDesigning(bool designing) {
    if (designing) {
        FComponentState |= csDesigning;
    } else {
        FComponentState &= ~static_cast<TComponentState>(csDesigning);
    }
    for (TComponent* owned : FComponents) owned->SetDesigning(designing);
}

void TComponent::InsertComponent(TComponent* component) {
    FComponents.push_back(component);
    component->FOwner = this;
    if (FComponentState & csDesigning) component->SetDesigning(true);
}

void TComponent::RemoveComponent(TComponent* component) {
    FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), component),
                      FComponents.end());
    component->FOwner = nullptr;
}
